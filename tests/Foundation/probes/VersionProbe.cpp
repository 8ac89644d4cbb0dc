// A loadable library that reports its version.
extern "C" const char* KVN_GetDllVersion() { return "3.14.15"; }
