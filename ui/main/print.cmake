# Sources of snip_print are listed here.
