// Placeholder until this backend lands.
