#!/bin/sh
# Runs a test program on a private session bus that has its own unlocked keyring, so that keychain tests
# never touch the user's keyring and never meet each other's items:
#   run-with-keyring.sh <program> [arguments...]
# When no Secret Service can be started, the program still runs, with TW_KEYRING_UNAVAILABLE=1 in its
# environment so that the tests which need one skip.
set -u
if [ -z "${TW_KEYRING_BUS:-}" ]; then
  exec env TW_KEYRING_BUS=1 dbus-run-session -- "$0" "$@"
fi
unset TW_KEYRING_BUS

root=$(mktemp -d "${TMPDIR:-/tmp}/tw-keyring.XXXXXX") || exit 1
mkdir -p "$root/data" "$root/run" && chmod 700 "$root/run"
# Whatever the bus starts on demand uses the private folders too, never the real home.
dbus-update-activation-environment HOME="$root" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/run" \
  >/dev/null 2>&1 || true

unavailable=1
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  # A throwaway keyring password: the keyring exists only for this run.
  if printf 'tw-test-keyring' | HOME="$root" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/run" \
       gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 \
     && gdbus wait --session --timeout 20 org.freedesktop.secrets >/dev/null 2>&1; then
    # The daemon owns its name before the unlocked login keyring is in place. Storing into the default
    # collection before then makes it ask a prompter (there is none) to create one, and the test hangs: wait
    # until "default" names a collection.
    waited=0
    while [ "$waited" -lt 200 ]; do
      if gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
           --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "collection/"; then
        unavailable=0
        break
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  fi
fi
if [ "$unavailable" = 1 ]; then
  echo "run-with-keyring: no Secret Service could be started; keychain tests will skip" >&2
  export TW_KEYRING_UNAVAILABLE=1
fi

"$@"
rc=$?
# The daemon ends with the bus; its files go with the folder.
rm -rf "$root"
exit $rc
