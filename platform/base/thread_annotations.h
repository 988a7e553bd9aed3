// Lock annotations that Clang's -Wthread-safety checks at compile time; empty under other
// compilers. Thread-safe: macros only. VELDRA_THREAD_SANITIZER is 1 in a ThreadSanitizer build,
// else 0.
#pragma once

// A lock class is a CAPABILITY; a scoped holder of one is a SCOPED_CAPABILITY. A member read and
// written only under a lock is GUARDED_BY it (PT_GUARDED_BY: what the pointer points to), a
// function that must be called with it held REQUIRES it, one that takes or drops it ACQUIREs or
// RELEASEs it, and one that must be called without it EXCLUDES it.
#if defined(__clang__)
#define VELDRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELDRA_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) VELDRA_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY VELDRA_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) VELDRA_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) VELDRA_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) VELDRA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) VELDRA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef REQUIRES
#define REQUIRES(...) VELDRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) VELDRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) VELDRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) VELDRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) VELDRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) VELDRA_THREAD_ANNOTATION(assert_capability(x))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) VELDRA_THREAD_ANNOTATION(lock_returned(x))
#endif
// For the rare function whose locking the analysis cannot follow; say why beside each use.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS VELDRA_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

#if defined(__SANITIZE_THREAD__)
#define VELDRA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELDRA_THREAD_SANITIZER 1
#endif
#endif
#ifndef VELDRA_THREAD_SANITIZER
#define VELDRA_THREAD_SANITIZER 0
#endif
