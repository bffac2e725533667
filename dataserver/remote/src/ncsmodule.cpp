// The module's file of its own: the entries live in the core library,
// linked whole into the shared object.
