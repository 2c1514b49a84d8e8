// Helpers shared by the in-process and the end-to-end tests.
