// The entry point of each room's link check (CMakeLists.txt): the room's
// objects are linked whole around it, so every call they make must be
// defined in the room or below it. It is never run.
int main() { return 0; }
