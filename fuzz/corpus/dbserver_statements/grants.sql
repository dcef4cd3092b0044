grant select, update (name, [pri]]ce]) on [dbo].[stock] to [o'neil], clerks
revoke all on sales..stock from public
grant create table, create view to bob
revoke insert on stock from bob; setuser 'bob'
grant select on [odd]]; drop table t; --] to public
