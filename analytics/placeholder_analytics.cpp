// Keeps the analytics library non-empty until its first sources exist.
namespace reelo::analytics {
int AnalyticsLibraryPlaceholder() { return 0; }
}
