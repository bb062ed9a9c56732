#include "core/report/masks.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/allocate.h"
#include "core/base/ascii.h"
#include "core/base/build.h"
#include "core/base/run_state.h"

namespace {

// A name is matched as far as the system's name buffer holds it (12 or 259
// characters), its extension part as far as an extension goes: 3 characters
// of an 8.3 name, 255 of a long one.
constexpr std::size_t name_limit = name_size - 1;
constexpr std::size_t extension_limit = name_size == 13 ? 3 : 255;

bool is_wildcard_or_dot(char c) {
    return c == '*' || c == '?' || c == '.';
}

// No literal holds '*', '?' or '.', so the first character tells the kind.
bool is_star(std::string_view token) {
    return token[0] == '*';
}
bool is_dot(std::string_view token) {
    return token[0] == '.';
}

// One token in a buffer of its own. The buffer has the size of a name, or
// more for a literal that a name buffer could not hold.
std::string_view store_token(std::string_view text, const char* tag) {
    std::size_t size = std::max(name_size, text.size() + 1);
    char* buffer = static_cast<char*>(allocate(size, tag));
    if (buffer == nullptr) alloc_failure(tag, size);
    std::memcpy(buffer, text.data(), text.size());
    return {buffer, text.size()};
}

// The completions of a segment: ".TXT" means "*.TXT" and "." means "*.*";
// a short segment without a dot (10 characters at most) gets ".*", so REP
// selects REP with any extension; a leading blank selects every name.
void complete_segment(std::string_view segment, std::string& work) {
    work.assign(segment);
    if (!work.empty() && work[0] == '.') {
        if (work.size() == 1) {
            work = "*.*";
        } else {
            work.insert(0, 1, '*');
        }
    }
    if (work.find('.') == std::string::npos && work.size() <= 10) work += ".*";
    if (work[0] == ' ') work = "*.*";
}

// Splits a completed mask into its tokens and adds it to the table.
void add_mask(std::string& work, bool negated) {
    for (char& c : work) c = upper_ascii(c);
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < work.size();) {
        std::size_t length = 1;
        if (!is_wildcard_or_dot(work[i])) {
            while (i + length < work.size() && !is_wildcard_or_dot(work[i + length])) ++length;
        }
        tokens.push_back(store_token(std::string_view(work).substr(i, length), "Main1"));
        i += length;
    }
    run.mask_last_token.push_back(static_cast<int>(tokens.size()) - 1);
    tokens.push_back(store_token(" ", "Main2"));
    run.mask_tokens.push_back(std::move(tokens));
    run.mask_negated.push_back(negated ? 1 : 0);
}

}  // namespace

std::size_t token_at(std::string_view text, std::string_view token) {
    if (token == "?") return text.empty() ? 0 : 1;
    if (token.empty() || text.size() < token.size()) return 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (upper_ascii(text[i]) != upper_ascii(token[i])) return 0;
    }
    return token.size();
}

std::size_t find_token(std::string_view text, std::string_view token, std::size_t* position) {
    if (token.size() > text.size()) return 0;
    for (std::size_t i = 0; i + token.size() <= text.size(); ++i) {
        std::size_t matched = token_at(text.substr(i), token);
        if (matched != 0) {
            *position = i;
            return matched;
        }
    }
    return 0;
}

void compile_masks(std::string_view mask_text) {
    run.mask_join = true;
    run.mask_negated.clear();
    run.mask_tokens.clear();
    run.mask_last_token.clear();
    std::string work;
    std::string_view rest = mask_text;
    for (;;) {
        // While any ',' remains, a '&' in front of it is an ordinary character
        // of the segment; the join is the one the last cut set.
        std::string_view segment = rest;
        std::size_t cut = 0;
        bool was_cut = true;
        if (find_token(rest, ",", &cut) != 0) {
            run.mask_join = true;
        } else if (find_token(rest, "&", &cut) != 0) {
            run.mask_join = false;
        } else {
            was_cut = false;
        }
        if (was_cut) {
            segment = rest.substr(0, cut);
            rest.remove_prefix(cut + 1);
        }
        bool negated = !segment.empty() && segment[0] == '!';
        if (negated) segment.remove_prefix(1);
        complete_segment(segment, work);
        add_mask(work, negated);
        if (!was_cut) break;
    }
    run.mask_count = static_cast<int>(run.mask_tokens.size());
}

int name_dot_position(std::string_view name) {
    name = name.substr(0, std::min(name.size(), name_limit));
    const std::size_t dot = name.rfind('.');
    return static_cast<int>(dot == std::string_view::npos ? name.size() : dot);
}

// Left to right without backtracking: a literal after a star is bound to its
// first occurrence, or to the end of the part when it closes the part, and
// the tokens after it are tried from there only.
int match_mask(std::string_view name, int k) {
    return match_mask(name, name_dot_position(name), k);
}

int match_mask(std::string_view name, int dot_pos, int k) {
    name = name.substr(0, std::min(name.size(), name_limit));
    const std::size_t dot = static_cast<std::size_t>(dot_pos);
    std::string_view current = name.substr(0, dot);
    std::string_view extension;
    if (dot < name.size()) extension = name.substr(dot + 1, extension_limit);

    const std::vector<std::string_view>& tokens = run.mask_tokens[static_cast<std::size_t>(k)];
    const std::size_t last =
        static_cast<std::size_t>(run.mask_last_token[static_cast<std::size_t>(k)]);
    std::size_t cursor = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        std::string_view token = tokens[i];
        bool after_star = i > 0 && is_star(tokens[i - 1]);
        if (is_star(token)) continue;
        if (is_dot(token)) {
            if (cursor < current.size() && !after_star) return 1;
            // A second dot starts again at the beginning of the extension.
            current = extension;
            cursor = 0;
            continue;
        }
        if (after_star && (i == last || is_dot(tokens[i + 1]))) {
            // Closing the part, the token must end it, even where it overlaps
            // what an earlier literal matched.
            if (current.size() < token.size() ||
                token_at(current.substr(current.size() - token.size()), token) == 0) {
                return 1;
            }
            cursor = current.size();
        } else if (after_star) {
            std::size_t found = 0;
            std::size_t matched = find_token(current.substr(cursor), token, &found);
            if (matched == 0) return 1;
            cursor += found + matched;
        } else {
            std::size_t matched = token_at(current.substr(cursor), token);
            if (matched == 0) return 1;
            cursor += matched;
        }
    }
    return !is_star(tokens[last]) && cursor < current.size() ? 1 : 0;
}

bool mask_set_passes(const char* name) {
    const std::string_view text(name);
    return mask_set_passes(text, name_dot_position(text));
}

bool mask_set_passes(std::string_view text, int dot_pos) {
    for (int k = 0; k < run.mask_count; ++k) {
        bool satisfied =
            match_mask(text, dot_pos, k) == run.mask_negated[static_cast<std::size_t>(k)];
        if (run.mask_join && satisfied) return true;
        if (!run.mask_join && !satisfied) return false;
    }
    return !run.mask_join;
}
