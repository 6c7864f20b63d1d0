#!/usr/bin/env bash
# sign_test.sh VERSION WIN32_BIN WIN64_BIN : packs both architectures with a
# throw-away certificate authority and code-signing certificate made here,
# then checks with osslsigncode that every .exe and .dll (in the archives and
# inside the installer packages) and every package verifies against that
# authority, and that a file altered after signing is refused.
set -u
version=$1 win32_bin=$2 win64_bin=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# The authority, and a code-signing certificate it issues.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Zel test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || { echo "openssl: no CA"; exit 1; }
openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj "/CN=Zel test signer" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >sign.ext
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out sign.pem \
    -extfile sign.ext 2>/dev/null || { echo "openssl: no signing certificate"; exit 1; }
openssl pkcs12 -export -inkey sign.key -in sign.pem -certfile ca.pem -out sign.pfx \
    -passout pass:'t3st pass' || { echo "openssl: no PKCS#12 file"; exit 1; }

ZEL_SIGN_PFX=$tmp/sign.pfx ZEL_SIGN_PASSWORD='t3st pass' \
    bash "$here/scripts/pack.sh" "$version" "$tmp/dist" "$win32_bin" "$win64_bin" >pack.out 2>&1 \
    || { cat pack.out; echo "pack.sh failed with a certificate"; exit 1; }
cat pack.out

fail=0
verify() { osslsigncode verify -CAfile "$tmp/ca.pem" -ignore-cdp -in "$1" >"$tmp/verify.out" 2>&1; }
signed=()
for arch in win32 win64; do
    name=zel-$version-$arch
    python3 -m zipfile -e "dist/$name.zip" "zip-$arch"
    mkdir "msi-$arch" && (cd "msi-$arch" && msiextract "../dist/$name.msi" >/dev/null)
    signed+=("dist/$name.msi")
    for f in ZelService.exe Zelmsg.dll zellib.dll batchmark.exe; do
        signed+=("zip-$arch/$name/$f" "$(find "msi-$arch" -name "$f")")
    done
done
for f in "${signed[@]}"; do
    if verify "$f"; then echo "ok: $f verifies"; else cat verify.out; echo "FAILED: $f does not verify"; fail=1; fi
done
# Against another authority (the system's), the same file is not trusted.
if osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -ignore-cdp -in "dist/zel-$version-win64.msi" >verify.out 2>&1; then
    echo "FAILED: the package verifies without the test authority"; fail=1
else
    echo "ok: without the test authority the package is not trusted"
fi
if grep -q "UNSIGNED" pack.out; then echo "FAILED: pack.sh says unsigned with a certificate"; fail=1; fi

# One byte changed in the middle of the signed content: refused.
for f in "zip-win64/zel-$version-win64/ZelService.exe" "dist/zel-$version-win32.msi"; do
    cp "$f" altered
    printf 'Z' | dd of=altered bs=1 seek=$(($(stat -c %s altered) / 2)) conv=notrunc 2>/dev/null
    if verify altered; then echo "FAILED: an altered $f verifies"; fail=1; else echo "ok: an altered $f is refused"; fi
done
exit $fail
