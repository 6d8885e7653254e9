/* A library for the loader's tests: it has vl_probe_twice and nothing else. */
int vl_probe_twice(int x) {
    return 2 * x;
}
