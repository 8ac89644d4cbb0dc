// A loadable library without a version function.
extern "C" int kvn_plain_probe() { return 7; }
