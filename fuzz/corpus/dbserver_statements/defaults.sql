create table stock (id int identity, made datetime default '2024-02-29', small smalldatetime default ('01.02.2024 23:59:59'), note varchar(10) default 'x')
