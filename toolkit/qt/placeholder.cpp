// Defines one global integer, zero-initialised because it has static storage.
int toolkit_qt_placeholder;
