// Named character references (placeholder; being generated).
