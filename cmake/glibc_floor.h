/* Force-included into the simulator's sources on x86-64 Linux. glibc 2.35 added a
 * second version of hypot (the same results, without the old error-handling
 * wrapper); a reference to it would raise the glibc that the package needs from
 * 2.34 (which every program built on this system needs for __libc_start_main) to
 * 2.35. The first version serves every glibc. */
__asm__(".symver hypot, hypot@GLIBC_2.2.5");
