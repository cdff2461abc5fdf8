// The sanitizer build's leak checker reads its options from this hook at start-up; it points
// the checker at the GTK tests' suppressions (gtk_lsan.supp says what they cover and why).
// Suppressions given this way add to those of __lsan_default_suppressions elsewhere in the
// binary, and LSAN_OPTIONS in the environment still overrides.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used)) const char* __lsan_default_options() {
  return "suppressions=" PELLUX_GTK_LSAN_SUPPRESSIONS;
}
#endif
