#!/bin/sh
# The layers run one way: each folder of src/ may include only the folders listed for it, and
# only core/platform includes an operating-system header (the other folders build unchanged
# on every system). Prints every include that breaks a rule and fails if there is one.
src="${1:?usage: check_includes.sh SRC_DIR}"
status=0

allowed() {
    case "$1" in
    core/platform) echo "core/platform" ;;
    core/thermistor) echo "core/thermistor" ;;
    core/link) echo "core/link core/platform core/thermistor" ;;
    core/history) echo "core/history core/service core/link core/platform core/thermistor" ;;
    core/view) echo "core/view core/service core/link core/platform core/thermistor" ;;
    core/log) echo "core/log core/view core/service core/link core/platform core/thermistor" ;;
    core/service) echo "core/service core/link core/platform core/thermistor" ;;
    core/server) echo "core/server core/service core/link core/platform core/thermistor" ;;
    sim) echo "sim core/platform core/thermistor" ;;
    mqtt) echo "mqtt core" ;;
    cli) echo "cli mqtt core" ;;
    gui/widgets) echo "gui/widgets core" ;;
    gui/dialogs) echo "gui/dialogs gui/widgets core" ;;
    gui/chart) echo "gui/chart gui/widgets core" ;;
    gui/main) echo "gui core" ;;
    app) echo "app gui core sim" ;;
    *) echo "" ;;
    esac
}

# The system's own headers: POSIX, Linux and Windows.
os_headers='sys/[^>]*|unistd\.h|fcntl\.h|c?signal(\.h)?|poll\.h|termios\.h|pty\.h|util\.h|grp\.h|pwd\.h|dirent\.h|dlfcn\.h|spawn\.h|netdb\.h|netinet/[^>]*|arpa/[^>]*|linux/[^>]*|windows\.h|winsock2?\.h|ws2tcpip\.h|afunix\.h|io\.h|process\.h|direct\.h|w[a-z0-9]*api\.h|setupapi\.h|shlobj\.h|aclapi\.h|sddl\.h'

for file in $(cd "$src" && find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort); do
    folder=$(dirname "$file")
    rules=$(allowed "$folder")
    if [ -z "$rules" ]; then
        echo "$file: its folder has no place in the layers; add it to $0"
        status=1
        continue
    fi
    if [ "$folder" != core/platform ]; then
        if grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($os_headers)>" "$src/$file"; then
            status=1
        fi
    fi
    for inc in $(grep -o '^#include "[^"]*/[^"]*"' "$src/$file" | sed 's/^#include "//; s/"$//'); do
        ok=no
        for prefix in $rules; do
            case "$inc" in "$prefix"/*) ok=yes ;; esac
        done
        if [ "$ok" = no ]; then
            echo "$file includes $inc"
            status=1
        fi
    done
done
exit $status
