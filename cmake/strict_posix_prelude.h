// Read first when the POSIX platform files are checked against strict POSIX. libc++ takes
// pthread_cond_clockwait, a GNU addition, for granted on glibc: the check is of our calls, not
// of the library's.
#include <__config>
#undef _LIBCPP_HAS_COND_CLOCKWAIT
