// Placeholder entry until the hub exists.
int main() { return 0; }
