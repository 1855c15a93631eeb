// Graphical frames.
