"""The virtual ESXi host and virtual management processor of zoghelper."""
