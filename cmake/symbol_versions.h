/* Force-included into the programs' sources on x86-64 Linux: binds the references whose
 * newest symbol versions would raise the glibc and libstdc++ that the binaries need above
 * what every program built here needs anyway (glibc 2.34, for __libc_start_main, and
 * GCC 11's libstdc++) to their first versions, which every glibc and libstdc++ serves.
 *   hypot: glibc 2.35 added a version without the old error-handling wrapper (the same
 *     results).
 *   condition_variable::wait: GCC 12's libstdc++ added a version that is not noexcept,
 *     so that thread cancellation can unwind through it; nothing here cancels threads. */
__asm__(".symver hypot, hypot@GLIBC_2.2.5");
__asm__(
    ".symver _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE,"
    "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE@GLIBCXX_3.4.11");
