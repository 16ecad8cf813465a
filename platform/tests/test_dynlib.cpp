// A library with one export, loaded by the dynlib tests.
extern "C" __attribute__((visibility("default"))) int tarvik_test_add(int a, int b) {
    return a + b;
}
