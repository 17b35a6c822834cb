// The NEON form of ARM64.
