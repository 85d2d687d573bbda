# Sourced by the scripts: installs what a fresh machine lacks, skips what is there.
debian_packages=(nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev unicode-data
    clang-19 libclang-rt-19-dev clang-tidy-19)
python_packages=(pytest scikit-build-core ninja cmake mypy)

ensure_deps() {
    local missing=()
    for p in "${debian_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "installing Debian packages: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    local pymissing=()
    for p in "${python_packages[@]}"; do
        python3 -m pip show -q "$p" >/dev/null 2>&1 || pymissing+=("$p")
    done
    if ((${#pymissing[@]})); then
        echo "installing Python packages: ${pymissing[*]}"
        python3 -m pip install -q "${pymissing[@]}"
    fi
}
