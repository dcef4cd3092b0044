begin select 1 end end else
if 1 = 1
/* never closed