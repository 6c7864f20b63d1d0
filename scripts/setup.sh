#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12, skipping
# what is already there. Runs as root (or through sudo when present).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "setup: must run as root (or with sudo available)" >&2; exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive

# Tool or file that proves each package present.
declare -A PROBE=(
    [cmake]=/usr/bin/cmake
    [make]=/usr/bin/make
    [g++]=/usr/bin/g++
    [googletest]=/usr/src/googletest/CMakeLists.txt
    [openjdk-17-jdk-headless]=/usr/lib/jvm/java-17-openjdk-amd64/include/jni.h
    [junit5]=/usr/share/java/junit-platform-console-standalone.jar
    [g++-mingw-w64-i686-posix]=/usr/bin/i686-w64-mingw32-g++-posix
    [mingw-w64-i686-dev]=/usr/i686-w64-mingw32/include/windows.h
    [wine]=/usr/bin/wine
    [wine32:i386]=/usr/lib/wine/wine
    [wine64]=/usr/lib/wine/wine64
    # Wine's preloader reserves the loader's fixed addresses before anything
    # else is mapped there; without it, under load, a start now and then
    # fails to map the shared user data (docs/contributing.md, notes on Wine).
    [wine64-preloader]=/usr/lib/wine/wine64-preloader
    [g++-mingw-w64-x86-64-posix]=/usr/bin/x86_64-w64-mingw32-g++-posix
    [mingw-w64-x86-64-dev]=/usr/x86_64-w64-mingw32/include/windows.h
    # clang and lld build the Windows programs over mingw-w64 (PDB files).
    [clang-14]=/usr/bin/clang++-14
    [lld]=/usr/bin/ld.lld
    # The debug archives' PDBs read back, and scripts/dump-stack.sh.
    [llvm-14]=/usr/bin/llvm-symbolizer-14
    [lldb-14]=/usr/bin/lldb-14
    [python3]=/usr/bin/python3
    [wixl]=/usr/bin/wixl
    [msitools]=/usr/bin/msiinfo
    [osslsigncode]=/usr/bin/osslsigncode
    [openssl]=/usr/bin/openssl
)

missing=()
for pkg in "${!PROBE[@]}"; do
    [ -e "${PROBE[$pkg]}" ] || missing+=("$pkg")
done
# wine32 is the 32-bit loader; make sure its package is really there too.
if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
    case " ${missing[*]-} " in *" wine32:i386 "*) ;; *) missing+=("wine32:i386");; esac
fi

# 32-bit Windows programs need a kernel that executes 32-bit code. Where it
# cannot, or where ZEL_I386_EMULATION=force asks for it, qemu-user runs Wine's
# 32-bit processes through a binfmt entry (see the emulator's part below).
. "$(dirname "$0")/i386-route.sh"
case ${ZEL_I386_EMULATION:-} in
    ""|force) ;;
    *) echo "setup: ZEL_I386_EMULATION must be 'force' or unset, not '$ZEL_I386_EMULATION'" >&2; exit 1;;
esac
if kernel_runs_i386; then
    native=yes
else
    native=no
    echo "setup: this kernel cannot execute 32-bit code; Wine's 32-bit processes will run under qemu-user"
fi
emulate=no
if [ "$native" = no ] || [ "${ZEL_I386_EMULATION:-}" = force ]; then
    emulate=yes
    [ "$native" = yes ] && echo "setup: ZEL_I386_EMULATION=force: Wine's 32-bit processes will run under qemu-user"
fi

# The 32-bit preloader where the kernel runs 32-bit code: under qemu-user it
# has not been measured, and is not installed for it.
if [ "$emulate" = no ] && [ ! -e /usr/lib/wine/wine-preloader ]; then
    missing+=("wine32-preloader:i386")
fi

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: every package is present"
else
    echo "setup: missing: ${missing[*]}"
    case " ${missing[*]} " in
        *" wine32:i386 "*)
            if ! dpkg --print-foreign-architectures | grep -qx i386; then
                echo "setup: adding the i386 architecture (for wine32)"
                $SUDO dpkg --add-architecture i386
            fi;;
    esac
    echo "setup: apt-get update"
    $SUDO apt-get update -q
    echo "setup: apt-get install ${missing[*]}"
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$emulate" = yes ]; then
    install_emulator
    register_emulator
else
    # A kernel that executes 32-bit code runs it natively: an entry left by an
    # emulated run that did not end cleanly would send every 32-bit process
    # through the emulator.
    unregister_emulator
    echo "setup: 32-bit programs run natively"
fi
echo "setup: done"
