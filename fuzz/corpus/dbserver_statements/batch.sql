exec sp_addlogin 'eve', 'secret-pw'
exec('sp_password ''old'', ''new'', ''eve''')
select * from stock; insert into stock values (3, 'May 1 2020', null) go
create login bob with password = 'pw1'
