// Placeholder so that an empty part still builds.
