// Keeps the footage library non-empty until its first sources exist.
namespace reelo::footage {
int FootageLibraryPlaceholder() { return 0; }
}
