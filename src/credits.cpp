// The credits screen (under construction).
