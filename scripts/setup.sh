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
    [g++-mingw-w64-x86-64-posix]=/usr/bin/x86_64-w64-mingw32-g++-posix
    [mingw-w64-x86-64-dev]=/usr/x86_64-w64-mingw32/include/windows.h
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
# cannot, qemu-user runs Wine's 32-bit processes through a binfmt entry. The
# probe is a tiny i386 program that exits with 42 (asking wine would succeed
# through the entry itself). Kernels with 32-bit support get none of this.
binfmt=/proc/sys/fs/binfmt_misc
i386_entry=$binfmt/qemu-i386
emulate=no
if [ -e "$i386_entry" ]; then
    emulate=registered
else
    probe=$(mktemp)
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
    chmod +x "$probe"
    rc=0
    "$probe" 2>/dev/null || rc=$?
    rm -f "$probe"
    if [ "$rc" -ne 42 ]; then
        echo "setup: this kernel cannot execute 32-bit code; Wine's 32-bit processes will run under qemu-user"
        emulate=needed
        PROBE[qemu-user-static]=/usr/bin/qemu-i386-static
        missing=()
        for pkg in "${!PROBE[@]}"; do
            [ -e "${PROBE[$pkg]}" ] || missing+=("$pkg")
        done
        dpkg -s wine32:i386 >/dev/null 2>&1 || case " ${missing[*]-} " in
            *" wine32:i386 "*) ;; *) missing+=("wine32:i386");; esac
    fi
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

if [ "$emulate" = needed ]; then
    if [ ! -e "$binfmt/register" ]; then
        echo "setup: mounting binfmt_misc"
        $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
    fi
    # Flag F: the interpreter is opened now, so it works inside any mount
    # namespace. The entry lasts until the next reboot.
    echo "setup: registering i386 programs for /usr/bin/qemu-i386-static"
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
        | $SUDO tee "$binfmt/register" >/dev/null
elif [ "$emulate" = registered ]; then
    if ! grep -qx enabled "$i386_entry"; then
        echo "setup: enabling the i386 entry of binfmt_misc"
        echo 1 | $SUDO tee "$i386_entry" >/dev/null
    fi
    echo "setup: i386 programs already run through $(sed -n 's/^interpreter //p' "$i386_entry")"
fi
echo "setup: done"
