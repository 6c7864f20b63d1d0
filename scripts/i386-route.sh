# How Wine's 32-bit processes run here: natively where the kernel executes
# 32-bit code, otherwise under qemu-user through a binfmt entry. Sourced by
# setup.sh, test.sh and demo.sh.
#
# The emulator must be qemu-user 10 or newer. qemu 7.2 (Debian 12's own) keeps
# one table of thread-local segments for all the threads of a 32-bit process:
# after a signal a thread can run with the newest thread's TEB, so a
# multi-threaded program such as the service fails now and then. Debian 12
# gets qemu-user 10 from its backports suite.

if [ -z "${SUDO+set}" ]; then
    SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
fi
ZEL_BINFMT=/proc/sys/fs/binfmt_misc
ZEL_I386_ENTRY=$ZEL_BINFMT/qemu-i386
ZEL_QEMU=/usr/bin/qemu-i386
ZEL_QEMU_MIN_MAJOR=10
ZEL_I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
ZEL_I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# The major version of a qemu binary, or nothing.
qemu_major() {
    [ -x "$1" ] || return 0
    "$1" --version 2>/dev/null | sed -n '1s/^qemu-[a-z0-9_]* version \([0-9]*\)\..*/\1/p'
}

# Whether the kernel itself executes 32-bit code. The probe is a tiny i386
# program that exits with 42. A binfmt entry for i386 would run it through the
# emulator and prove nothing, so where one exists the probe runs in a user
# namespace with a binfmt_misc of its own (empty; Linux 6.7 and later), or,
# where that cannot be had, with the entry disabled for the moment it takes.
kernel_runs_i386() {
    local probe rc
    probe=$(mktemp)
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
    chmod +x "$probe"
    rc=0
    if [ ! -e "$ZEL_I386_ENTRY" ]; then
        "$probe" 2>/dev/null || rc=$?
    else
        unshare --user --map-root-user --mount sh -c \
            "mount -t binfmt_misc binfmt_misc $ZEL_BINFMT 2>/dev/null || exit 200; exec '$probe'" \
            2>/dev/null || rc=$?
        if [ "$rc" -eq 200 ] || [ "$rc" -eq 1 ]; then
            local was
            was=$(head -n 1 "$ZEL_I386_ENTRY")
            echo 0 | $SUDO tee "$ZEL_I386_ENTRY" >/dev/null
            rc=0
            "$probe" 2>/dev/null || rc=$?
            [ "$was" = enabled ] && echo 1 | $SUDO tee "$ZEL_I386_ENTRY" >/dev/null
        fi
    fi
    rm -f "$probe"
    [ "$rc" -eq 42 ]
}

# Adds the backports suite of the release to the machine's own Debian package
# source (the same mirror and keyring), unless a source names it already.
add_backports_source() {
    local codename suite
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { echo "setup: cannot tell the Debian release (/etc/os-release)" >&2; return 1; }
    suite=$codename-backports
    if grep -rqs -- "$suite" /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    local sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$sources" ]; then
        # The stanza whose suites include the release itself, with its suites
        # replaced by the backports suite and its components cut to main.
        awk -v rel="$codename" -v bp="$suite" '
            BEGIN { RS = ""; FS = "\n" }
            {
                keep = 0
                for (i = 1; i <= NF; i++)
                    if ($i ~ /^Suites:/) { n = split(substr($i, 8), s, " "); for (j = 1; j <= n; j++) if (s[j] == rel) keep = 1 }
                if (!keep || done) next
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/) continue
                    if ($i ~ /^Suites:/) print "Suites: " bp
                    else if ($i ~ /^Components:/) print "Components: main"
                    else print $i
                }
                done = 1
            }' "$sources" | $SUDO tee /etc/apt/sources.list.d/zel-backports.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        awk -v rel="$codename" -v bp="$suite" '
            $1 == "deb" && !done { for (i = 2; i <= NF; i++) if ($i == rel) { $i = bp; $(i + 1) = "main"; NF = i + 1; print; done = 1; break } }
        ' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/zel-backports.list >/dev/null
    fi
    if ! grep -rqs -- "$suite" /etc/apt/sources.list.d/; then
        echo "setup: found no Debian package source to add $suite to" >&2
        return 1
    fi
    echo "setup: added the $suite suite to the machine's Debian package source"
}

# qemu-user 10 or newer, from the backports suite when the release has an older one.
install_emulator() {
    local major
    major=$(qemu_major "$ZEL_QEMU")
    if [ -n "$major" ] && [ "$major" -ge "$ZEL_QEMU_MIN_MAJOR" ]; then
        return 0
    fi
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    echo "setup: installing qemu-user $ZEL_QEMU_MIN_MAJOR or newer from $codename-backports" \
         "(${major:+found $major; }older versions break multi-threaded 32-bit programs)"
    if ! add_backports_source \
        || ! $SUDO apt-get update -q >/tmp/zel-backports-update.log 2>&1 \
        || ! $SUDO apt-get install -y -q --no-install-recommends -t "$codename-backports" qemu-user; then
        echo "setup: FAILED: qemu-user $ZEL_QEMU_MIN_MAJOR could not be installed from the" \
             "$codename-backports suite (is it reachable? see /tmp/zel-backports-update.log)." \
             "32-bit programs cannot be tested on this machine without it; the older emulator" \
             "is not used in its place." >&2
        exit 1
    fi
    major=$(qemu_major "$ZEL_QEMU")
    if [ -z "$major" ] || [ "$major" -lt "$ZEL_QEMU_MIN_MAJOR" ]; then
        echo "setup: FAILED: $ZEL_QEMU is not qemu $ZEL_QEMU_MIN_MAJOR or newer after the install" >&2
        exit 1
    fi
}

# Registers $ZEL_QEMU for i386 programs, replacing an entry that runs anything
# else. Flag F: the interpreter is opened now, so it works inside any mount
# namespace. The entry lasts until the next reboot.
register_emulator() {
    if [ ! -e "$ZEL_BINFMT/register" ]; then
        echo "setup: mounting binfmt_misc"
        $SUDO mount -t binfmt_misc binfmt_misc "$ZEL_BINFMT"
    fi
    if [ -e "$ZEL_I386_ENTRY" ]; then
        local interpreter flags
        interpreter=$(sed -n 's/^interpreter //p' "$ZEL_I386_ENTRY")
        flags=$(sed -n 's/^flags: //p' "$ZEL_I386_ENTRY")
        if [ "$interpreter" = "$ZEL_QEMU" ] && [[ $flags == *F* ]] && grep -qx enabled "$ZEL_I386_ENTRY"; then
            :
        else
            echo "setup: replacing the i386 entry of binfmt_misc (interpreter $interpreter," \
                 "$("$interpreter" --version 2>/dev/null | head -n 1 || echo 'version unknown'))"
            echo -1 | $SUDO tee "$ZEL_I386_ENTRY" >/dev/null
        fi
    fi
    if [ ! -e "$ZEL_I386_ENTRY" ]; then
        printf '%s' ":qemu-i386:M::$ZEL_I386_MAGIC:$ZEL_I386_MASK:$ZEL_QEMU:F" \
            | $SUDO tee "$ZEL_BINFMT/register" >/dev/null
    fi
    echo "setup: i386 programs run through $ZEL_QEMU ($("$ZEL_QEMU" --version | head -n 1))"
}

unregister_emulator() {
    if [ -e "$ZEL_I386_ENTRY" ]; then
        echo "setup: removing the i386 entry of binfmt_misc ($(sed -n 's/^interpreter //p' "$ZEL_I386_ENTRY"))"
        echo -1 | $SUDO tee "$ZEL_I386_ENTRY" >/dev/null
    fi
}

# After a run with ZEL_I386_EMULATION=force: a kernel that executes 32-bit
# code gets its native route back. Where the kernel needs the emulator, the
# entry stays.
end_forced_emulation() {
    [ "${ZEL_I386_EMULATION:-}" = force ] || return 0
    if kernel_runs_i386; then
        unregister_emulator
    fi
}
