#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Signs a copy of the staged release as the release workflow does when TAVRO_SIGN_CERT and
# TAVRO_SIGN_KEY are set, with a throwaway CA and signer made here, makes the archive, and
# verifies every DLL and program in it against that CA (and not against another one); the
# checksums cover the signed files; a missing key file is refused and leaves the files alone.
# usage: check_signing.sh STAGE WORK_DIR SOURCE_DIR
set -u
stage=$1 work=$2 source=$3
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
ca() {  # ca NAME: a self-signed CA that may sign certificates
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TavroMgr test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout "$1.key" -out "$1.pem" 2>/dev/null || fail "openssl: CA $1"
}
ca ca
ca other-ca
openssl req -newkey rsa:2048 -nodes -subj "/CN=TavroMgr test signer" \
  -keyout signer.key -out signer.csr 2>/dev/null || fail "openssl: signer request"
{
  echo basicConstraints=CA:FALSE
  echo keyUsage=critical,digitalSignature
  echo extendedKeyUsage=codeSigning
} >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null || fail "openssl: signing the signer"
cat signer.pem ca.pem >chain.pem

mkdir -p top && cp -r "$stage" top/release || exit 1
files=$(cd top/release && find . -name '*.dll' -o -name '*.exe' | sort)
[ -n "$files" ] || fail "no DLL or program in $stage"
# A stage the workflow signed already is unsigned first: this test signs with its own CA.
for f in $files; do
  if osslsigncode verify -in "top/release/$f" >/dev/null 2>&1 ||
    osslsigncode extract-signature -in "top/release/$f" -out /dev/null >/dev/null 2>&1; then
    osslsigncode remove-signature -in "top/release/$f" -out unsigned.tmp >/dev/null &&
      mv unsigned.tmp "top/release/$f" || fail "cannot unsign $f"
  fi
done
cp -r top/release unsigned || exit 1

sign() { cmake -DSTAGE="$work/top/release" -P "$source/cmake/SignRelease.cmake"; }
# Bad input: refused with a message, nothing changed.
TAVRO_SIGN_CERT=$work/chain.pem TAVRO_SIGN_KEY=$work/no-such.key sign >bad.log 2>&1 &&
  fail "signing with a missing key file succeeded"
grep -q "TAVRO_SIGN_KEY" bad.log || fail "the refusal does not name TAVRO_SIGN_KEY: $(cat bad.log)"
diff -r unsigned top/release >/dev/null || fail "a refused signing changed files"

TAVRO_SIGN_CERT=$work/chain.pem TAVRO_SIGN_KEY=$work/signer.key sign >sign.log 2>&1 ||
  fail "signing: $(cat sign.log)"
cmake -DSTAGE="$work/top/release" -P "$source/cmake/ReleaseChecksums.cmake" || fail "checksums"
(cd top && cmake -E tar cf ../signed.zip --format=zip release) || fail "zip"
mkdir unpacked && (cd unpacked && cmake -E tar xf ../signed.zip) || fail "unzip"
(cd unpacked/release && sha256sum -c --quiet SHA256SUMS) ||
  fail "SHA256SUMS does not match the signed files"

count=0
for f in $files; do
  signed=unpacked/release/$f
  out=$(osslsigncode verify -CAfile ca.pem -in "$signed" 2>&1)
  grep -q "Signature verification: ok" <<<"$out" || fail "$f does not verify: $out"
  grep -q "Message digest algorithm *: SHA256" <<<"$out" || fail "$f: not SHA-256: $out"
  osslsigncode verify -CAfile other-ca.pem -in "$signed" >/dev/null 2>&1 &&
    fail "$f verifies against a CA that did not sign it"
  osslsigncode verify -CAfile ca.pem -in "unsigned/$f" >/dev/null 2>&1 &&
    fail "the unsigned $f verifies"
  cmp -s "$signed" "unsigned/$f" && fail "$f was not changed by signing"
  count=$((count + 1))
done
echo "signing: $count files signed and verified against the throwaway CA"
