// keeps the library non-empty while the subsystem is being built
