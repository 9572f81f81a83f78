// Not built yet: the decoder comes with the decoder work.
