// Read first when the POSIX platform files are checked against strict POSIX. libc++ on glibc
// takes a few GNU and X/Open additions for granted (its locale code and condition variables):
// they are declared here for it, so the check is of our calls, not of the library's.
#include <__config>
#undef _LIBCPP_HAS_COND_CLOCKWAIT
#include <locale.h>
#include <stdarg.h>

extern "C" {
#ifndef _XOPEN_SOURCE
int isascii(int); // X/Open's own declaration when it is asked for
#endif
int vasprintf(char**, const char*, va_list);
float strtof_l(const char*, char**, locale_t);
double strtod_l(const char*, char**, locale_t);
long double strtold_l(const char*, char**, locale_t);
long long strtoll_l(const char*, char**, int, locale_t);
unsigned long long strtoull_l(const char*, char**, int, locale_t);
}
