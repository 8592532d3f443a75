#!/usr/bin/env bash
# Installs every Debian package that the build, the programs and the tests need.
# Idempotent: when everything is present it installs nothing and does not touch the network.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang clang-format git
  # the linker of every build (cmake/TWLibrary.cmake): links are a large part of a cold build
  mold
  # scripts/unity-clashes.py reads what each source defines for itself
  universal-ctags
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6opengl6-dev libqt6svg6
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libplist-dev libxml2-dev libssl-dev libcurl4-openssl-dev libicu-dev zlib1g-dev
  libarchive-dev libexif-dev liblcms2-dev libsecret-1-dev nlohmann-json3-dev libblkid-dev libisofs-dev libxcb1-dev
  libgtest-dev libgmock-dev
  # key texts of the shortcut-key pane in the keyboard layout of the X server or the environment
  libxkbcommon-dev libxkbcommon-x11-dev
  # test-time peers and session services
  ffmpeg libimage-exiftool-perl mediainfo atomicparsley libxml2-utils xmlstarlet nodejs libplist-utils
  # GStreamer's muxers write movies differently from ffmpeg (fragments, timecode tracks): x264enc is in
  # -ugly, timecodestamper and voaacenc in -bad
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-plugins-bad
  dbus dbus-x11 xvfb xauth x11-utils gnome-keyring libsecret-tools libglib2.0-bin unzip zip pkexec psmisc attr poppler-utils
  # card images and disk-image peers; FAT32 and exFAT cards mounted through FUSE as a card reader gives them
  dosfstools mtools dmg2img p7zip-full fusefat exfat-fuse exfatprogs
  # the desktop Trash as another program reads it: what Strandby moved there is listed by trash-list
  trash-cli
  # fault injection: tests stop a program just before one of its system calls
  strace
  # the cloud client's test peers: a second storage signer and a form parser; curl and time for its benchmark
  python3 python3-botocore python3-werkzeug curl time
  # render watching: a loopback SMTP relay, a logind double on a private bus, a second watcher of the same tree
  python3-aiosmtpd python3-dbusmock inotify-tools
  # batch renaming's benchmark peers: rename (regular expressions over names) and mmv (pattern moves)
  rename mmv
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
