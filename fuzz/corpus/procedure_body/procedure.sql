create procedure stock_move @item varchar(20), @qty int = 1, @left int = null output as
  if not exists (select * from stock where item = @item)
  begin
    raiserror ('no such item', 16, 1)
    return 1
  end
  else select 'ok'
  select @left = qty from stock where item = @item
  return 0