// Comparing the whole output of a run with the one expected, with a failure
// report a reader can take in: a long text is not printed whole.
#pragma once

#include <gtest/gtest.h>

#include <string>

/// A gtest predicate formatter: passes when actual equals expected. Short
/// texts that differ are shown whole, as EXPECT_EQ shows them; long ones as
/// their sizes, the first line where they part and a few lines around it,
/// each line cut to a readable width with its control bytes escaped.
testing::AssertionResult same_text(const char* actual_expr, const char* expected_expr,
                                   const std::string& actual, const std::string& expected);

#define EXPECT_SAME_TEXT(actual, expected) EXPECT_PRED_FORMAT2(same_text, actual, expected)
#define ASSERT_SAME_TEXT(actual, expected) ASSERT_PRED_FORMAT2(same_text, actual, expected)
