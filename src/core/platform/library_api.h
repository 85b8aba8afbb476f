#pragma once

// On Windows the libraries the chart module shares with the program are DLLs that export all
// their symbols. A class whose signals another module connects to is marked imported there, so
// that the module takes a signal's address from the DLL itself: through the linker's stand-in
// the address differs, and Qt finds no such signal. Elsewhere the marks are empty.
#ifdef _WIN32
#define ZAVO_IMPORTED __declspec(dllimport)
#else
#define ZAVO_IMPORTED
#endif

#ifdef zavo_platform_EXPORTS
#define ZAVO_PLATFORM_API
#else
#define ZAVO_PLATFORM_API ZAVO_IMPORTED
#endif

#ifdef zavo_link_EXPORTS
#define ZAVO_LINK_API
#else
#define ZAVO_LINK_API ZAVO_IMPORTED
#endif

#ifdef zavo_service_EXPORTS
#define ZAVO_SERVICE_API
#else
#define ZAVO_SERVICE_API ZAVO_IMPORTED
#endif

#ifdef zavo_history_EXPORTS
#define ZAVO_HISTORY_API
#else
#define ZAVO_HISTORY_API ZAVO_IMPORTED
#endif

#ifdef zavo_widgets_EXPORTS
#define ZAVO_WIDGETS_API
#else
#define ZAVO_WIDGETS_API ZAVO_IMPORTED
#endif
