# Shared by the other scripts: installs what is missing and builds. Prints to standard error only.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_packages=(
    g++ cmake ninja-build pkg-config
    liblua5.2-dev lua-cjson libwxgtk3.2-dev libwxsqlite3-3.2-dev libsqlite3-dev
    libpcre2-dev libssl-dev libcjson-dev libcli11-dev libgtest-dev libgmock-dev
)

# install_packages PACKAGE...: installs those of the Debian packages that are missing.
install_packages() {
    local package missing=() sudo=()
    for package in "$@"; do
        [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0

    ((EUID == 0)) || sudo=(sudo)
    echo "Installing ${missing[*]}"
    apt_install "${missing[@]}" ||
        # Where only root may reach the network, apt's own download user cannot.
        apt_install -o APT::Sandbox::User=root "${missing[@]}"
} >&2

# apt_install [APT_OPTION]... PACKAGE...: for install_packages, whose `sudo` it uses.
apt_install() {
    local options=()
    while [[ ${1:-} == -o ]]; do
        options+=("$1" "$2")
        shift 2
    done
    "${sudo[@]}" apt-get "${options[@]}" update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get "${options[@]}" install -y -qq --no-install-recommends "$@"
}

# configure PRESET [CMAKE_OPTION]...: installs what a build needs and prepares its directory. The
# cipher engine is fetched with npm, unless KIV_SQLITE3MC_SOURCE names a copy of its amalgamation.
configure() {
    local options=()
    install_packages "${build_packages[@]}"
    if [[ -n ${KIV_SQLITE3MC_SOURCE:-} ]]; then
        options+=("-DKIV_SQLITE3MC_SOURCE=$(realpath "$KIV_SQLITE3MC_SOURCE")")
    elif ! command -v npm >/dev/null; then
        # npm may have come from elsewhere than Debian.
        install_packages npm ca-certificates
    fi
    cmake -S "$root" --preset "$@" "${options[@]}" --log-level=WARNING >/dev/null
} >&2

# build PRESET [TARGET]...: builds the targets, or everything. Where all is up to date it says
# nothing; errors it always shows.
build() (
    local preset=$1
    shift
    set -o pipefail
    configure "$preset"
    cd "$root"
    cmake --build --preset "$preset" ${1:+--target "$@"} | sed -u \
        -e '/^\[[0-9]*\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' \
        -e '/^ninja: no work to do\.$/d'
) >&2
