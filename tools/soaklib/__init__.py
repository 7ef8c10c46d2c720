"""Shared pieces of the soak tools: accounting, promise checks, fault injection."""
