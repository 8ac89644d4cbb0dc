// Anchor for the shared library, which is built whole from the folder libraries.
