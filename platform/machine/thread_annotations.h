// The lock annotations of clang's thread-safety analysis: with them the
// compiler holds the lock table, and a field read without its lock, or a
// procedure called without the lock it needs, fails the build that checks
// them (-Wthread-safety). Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define NOLF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NOLF_THREAD_ANNOTATION(x)
#endif

/// A type whose objects are locks (a capability of the analysis).
#define CAPABILITY(x) NOLF_THREAD_ANNOTATION(capability(x))
/// A type whose objects hold a lock from their construction to their end.
#define SCOPED_CAPABILITY NOLF_THREAD_ANNOTATION(scoped_lockable)
/// A field read and written only under the lock.
#define GUARDED_BY(x) NOLF_THREAD_ANNOTATION(guarded_by(x))
/// A pointer whose target is read and written only under the lock.
#define PT_GUARDED_BY(x) NOLF_THREAD_ANNOTATION(pt_guarded_by(x))
/// A lock taken before (after) the others named, never while they are held
/// (before they are held).
#define ACQUIRED_BEFORE(...) NOLF_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) NOLF_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
/// A procedure called only with the locks held.
#define REQUIRES(...) NOLF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A procedure called only with the locks free: it takes them itself.
#define EXCLUDES(...) NOLF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A procedure that takes, tries to take, or lets go of the locks.
#define ACQUIRE(...) NOLF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) NOLF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) NOLF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
