// A shared library that loads but exports no `main`: not a module library.
extern "C" int ov_not_a_module_entry() { return 0; }
