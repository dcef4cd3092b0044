declare @i int, @s varchar(3), @d datetime
set @i = '42'
select @s = 'abc', @d = getdate()
if @i > 1 begin select case when @i = 2 then 'a' else 'b' end end else select @s