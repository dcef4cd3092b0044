insert into stock (id, made, small) values (1, 'Feb 29 2024 1:45PM', '2024-01-02 10:00:31'), (2, getdate(), null)
update stock set made = '01/02/2024', small = dateadd(day, 1, made) where id = 1
insert stock select id, made, small from stock where id in (select id from stock)
