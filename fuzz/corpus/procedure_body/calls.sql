declare @rc int exec @rc = p 1, @b = @x output select @rc
drop procedure p, [q]
waitfor delay '00:00:01.250'