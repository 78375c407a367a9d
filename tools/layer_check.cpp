// Links one layer's every object with only the layers below it (see CMakeLists.txt): it does
// nothing when run, and fails to link when a layer calls into a layer above it.
int main() { return 0; }
