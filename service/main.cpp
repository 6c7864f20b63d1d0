// Placeholder until the service manager lands.
int main() { return 0; }
