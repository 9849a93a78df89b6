// filled in with the timing work
