# Sourced by the install and package tests, with $build set: build_lock, the
# words that run a command holding the build's lock (flock on a file in the
# build, where flock is found). `cmake --install` and cpack write into the
# build (the install manifests; cpack makes the preinstall target there), so
# they take turns at it, one at a time, and the rest of each test runs beside
# the others.
build_lock=(flock "$build/.install.lock")
command -v flock >/dev/null || build_lock=()
