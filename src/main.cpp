// The window and its screens (under construction).
