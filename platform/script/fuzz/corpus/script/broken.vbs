Function F(
 x = 
