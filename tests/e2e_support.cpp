// Helpers of the end-to-end tests: starting the real binaries on the PC layer's wiring.
