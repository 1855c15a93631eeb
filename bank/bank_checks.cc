// Bank data checks.
