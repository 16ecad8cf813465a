// A shared library that loads but lacks the picker's export, for the "Обзор" test.
extern "C" __attribute__((visibility("default"))) int NotThePicker() { return 0; }
