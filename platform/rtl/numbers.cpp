// implemented by the rtl work
